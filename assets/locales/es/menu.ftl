# Menús hablados.

yes = Sí
no = No

# La elección de idioma nombra cada idioma en su propia lengua, para que cada jugador encuentre
# el suyo desde cualquier idioma de la interfaz.
lang-name-1 = English
lang-name-2 = Español
lang-name-3 = Português

# Elementos que comparten muchos menús.
m-back = Volver
buy = Comprar
