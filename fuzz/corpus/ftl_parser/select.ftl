-brand = Kelmoran
    .gender = m
n = { $n ->
    [0] none
    [one] one { -brand }
   *[other] { NUMBER($n, minimumFractionDigits: 2) }
}
