# O jogo como um todo.

locale-name = Português
window-title = Kelmoran
