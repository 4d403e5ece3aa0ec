# El cuadro de texto y el lector de líneas.

text-deleted = borrado
text-empty = en blanco
text-space = espacio
clipboard-error = Error del portapapeles: { $error }

# Se pregunta al pulsar Escape mientras se lee un tutorial o un texto de ayuda.
leave-tutorial = ¿Salir del tutorial?
leave-tutorial-yes = Sí, salir
leave-tutorial-no = No, seguir leyendo
