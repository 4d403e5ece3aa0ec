# Por qué se rechazó un nombre para dos jugadores.
t-name-empty = Escribe un nombre, por favor.
t-name-weird = Ese nombre no tiene letras ni números, o lleva demasiados acentos seguidos. Prueba con otro.
t-name-short = Ese nombre es demasiado corto. Usa al menos 2 caracteres.
t-name-long = Ese nombre es demasiado largo. Usa como mucho 20 caracteres.
