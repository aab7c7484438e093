-- loop-locals: 800000 passes of a while loop on two locals, summing i. The sum stays exact
-- (Lua 5.4 integers, LuaJIT doubles below 2^53) and wraps to 32 bits once, at the end.
local function word(x)
  x = x % 4294967296
  if x >= 2147483648 then x = x - 4294967296 end
  return x
end
local i, sum = 0, 0
while i < 800000 do
  sum = sum + i
  i = i + 1
end
io.write(word(sum))
