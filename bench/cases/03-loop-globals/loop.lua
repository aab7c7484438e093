-- loop-globals: the loop of loop-locals on two globals.
local function word(x)
  x = x % 4294967296
  if x >= 2147483648 then x = x - 4294967296 end
  return x
end
i, sum = 0, 0
while i < 800000 do
  sum = sum + i
  i = i + 1
end
io.write(word(sum))
