" treevm programs are *.src files; another plugin's claim on the extension comes first.
autocmd BufRead,BufNewFile *.src setfiletype treevm
