window-title = Kelmoran
