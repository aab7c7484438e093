" Vim syntax file for treevm programs (*.src).
" Add the folder above this one to 'runtimepath' (see the project's README).

if exists("b:current_syntax")
  finish
endif

" A name runs up to a blank, a parenthesis, a double quote or the ';' of a comment; everything
" else, operator characters included, is part of it.
syntax iskeyword 33,35-39,42-58,60-126,128-255
syntax case match

" Top-level forms.
syntax keyword treevmTopLevel def let enum
" Built-in forms.
syntax keyword treevmForm if while do new set setv vec sys
" Built-in operators.
syntax keyword treevmOperator + - * / = < > & >> <<

syntax match treevmNumber "\<-\=\d\+\>"
" The defined system calls, right after sys.
syntax match treevmSysNumber "\(\<sys\s\+\)\@<=\(1\|2\|3\|9\|10\|11\|12\|13\)\>"
syntax region treevmString start=+"+ end=+"+
" A ';' where a token could start begins a comment to the end of the line.
syntax match treevmComment "\(^\|[ \t()"]\)\@<=;.*$"
syntax match treevmParen "[()]"

highlight default link treevmTopLevel Keyword
highlight default link treevmForm Statement
highlight default link treevmOperator Operator
highlight default link treevmNumber Number
highlight default link treevmSysNumber Special
highlight default link treevmString String
highlight default link treevmComment Comment
highlight default link treevmParen Delimiter

let b:current_syntax = "treevm"
