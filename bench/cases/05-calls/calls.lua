-- calls: a loop of calls with four arguments and two locals, each calling a one-argument
-- helper three times.
local function fold(v)
  if v > 999 then return v - 1000 end
  return v
end
local function mix(a, b, c, d)
  local s, t
  s = fold(a + b)
  t = fold(c + d)
  return fold(s + t)
end
local i, j, k, acc, total = 0, 0, 0, 0, 0
while i < 130000 do
  j = fold(j + 101)
  k = fold(k + 37)
  acc = mix(acc, j, k, 5)
  total = total + acc
  i = i + 1
end
io.write(total)
