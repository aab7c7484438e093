" Settings for treevm programs: ';' comments, and :make runs the checker on the file.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

setlocal commentstring=;\ %s
setlocal comments=:;
setlocal lisp
compiler treevm

let b:undo_ftplugin = "setlocal commentstring< comments< lisp< makeprg< errorformat<"
