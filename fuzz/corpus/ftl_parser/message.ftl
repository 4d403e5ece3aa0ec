hello = Hello, { $name }!
    .title = Hi
