-- deep-recursion: a recursion 4995 calls deep, 180 times over.
local function down(n)
  if n == 0 then return 0 end
  return 1 + down(n - 1)
end
local r, total = 0, 0
while r < 180 do
  total = total + down(4995)
  r = r + 1
end
io.write(total)
