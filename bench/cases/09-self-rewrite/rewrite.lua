-- self-rewrite: bump's operator and literal live in a table that the loop rewrites before
-- every call, as the vm program rewrites bump's Cells: the literal becomes k (0 to 999 in
-- turn) and the operator - for odd k, + for even k; bump reads both on every call.
local PLUS, MINUS = 6, 7
local code = {PLUS, 777}
local function bump(x)
  if code[1] == PLUS then return x + code[2] end
  return x - code[2]
end
local i, k, sum = 0, 0, 0
while i < 280000 do
  if k == 999 then k = 0 else k = k + 1 end
  code[2] = k
  if k % 2 == 1 then code[1] = MINUS else code[1] = PLUS end
  sum = bump(sum)
  i = i + 1
end
io.write(sum)
