-- sieve: the primes below 90000 counted with a sieve on a table.
local function sieve(n)
  local flags = {}
  local i, count = 2, 0
  while i < n do
    flags[i] = 1
    i = i + 1
  end
  i = 2
  while i < n do
    if flags[i] ~= 0 then
      count = count + 1
      if i < 300 then
        local j = i * i
        while j < n do
          flags[j] = 0
          j = j + i
        end
      end
    end
    i = i + 1
  end
  return count
end
io.write(sieve(90000))
