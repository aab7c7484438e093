-- print: 300000 numbers, negative and positive, each followed by a blank, a letter and a
-- blank or a line feed: four writes per pass.
local i, c = 0, 97
while i < 300000 do
  io.write(i * 7 - 300000)
  io.write(" ")
  io.write(string.char(c))
  if c == 122 then c = 97 else c = c + 1 end
  if c == 97 then io.write("\n") else io.write(" ") end
  i = i + 1
end
io.write("\n")
