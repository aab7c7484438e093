-- fib: the doubly recursive Fibonacci function, fib(27).
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
io.write(fib(27))
