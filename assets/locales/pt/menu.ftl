# Menus falados.

yes = Sim
no = Não

# A escolha de idioma nomeia cada idioma na própria língua, para que cada jogador encontre o próprio
# a partir de qualquer idioma da interface.
lang-name-1 = English
lang-name-2 = Español
lang-name-3 = Português

# Itens que muitos menus compartilham.
m-back = Voltar
buy = Comprar
