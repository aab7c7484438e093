" Vim compiler file: the treevm checker, which reports each finding as
" FILE:LINE:COL: error|warning|note: message, the source line and a caret under it, and
" "  hint: ..." below; the quickfix list keeps the type and the hint with the message.
" The checker is `treevm check` when treevm is on the PATH, else the checkout's build/bin/check.
if exists("current_compiler")
  finish
endif
let current_compiler = "treevm"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

if executable("treevm")
  CompilerSet makeprg=treevm\ check\ %:S
else
  let s:check = fnamemodify(expand("<sfile>:p:h") . "/../../../../build/bin/check", ":p")
  execute "CompilerSet makeprg=" . escape(fnameescape(s:check), ' \|"') . "\\ %:S"
endif
CompilerSet errorformat=%A%f:%l:%c:\ %trror:\ %m,%A%f:%l:%c:\ %tarning:\ %m,%A%f:%l:%c:\ %tote:\ %m,%-C%\\s%#%\\d%#\ \|%.%#,%-C%\\s%#\|%.%#,%C\ \ hint:\ %m,%-G%.%#
