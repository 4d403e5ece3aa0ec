# c
## g
### r
bad = {
  x
ok = { "\u0041" } { a } { -t(x: 1) }
a = { b }
b = { a }
