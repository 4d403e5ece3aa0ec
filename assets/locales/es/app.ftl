# El juego en su conjunto.

locale-name = Español
window-title = Kelmoran
