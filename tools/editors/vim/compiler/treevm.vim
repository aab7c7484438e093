" Vim compiler file: the treevm checker (treevm check FILE), which reports each finding as
" FILE:LINE:COL: message.
if exists("current_compiler")
  finish
endif
let current_compiler = "treevm"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

CompilerSet makeprg=treevm\ check\ %:S
CompilerSet errorformat=%f:%l:%c:\ %m,%-G%.%#
