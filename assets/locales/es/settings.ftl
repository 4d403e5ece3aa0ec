# El menú de ajustes y sus pasos: voz, idioma, mover la partida guardada y la carpeta de paquetes.

settings-menu = Ajustes
m-import = Importar una partida guardada del portapapeles
m-export = Exportar tu partida guardada al portapapeles
m-rate = Velocidad y voz de la lectura
m-key-layout = Distribución de teclas
m-score = Leer la precisión de cada respuesta
m-interrupt = La voz se interrumpe a sí misma
m-volume = Volumen de la música
m-lang = Idioma
# { $path } es la carpeta de paquetes, que también guarda la partida.
m-dir = Carpeta de paquetes: { $path }. Elígela para moverla

# La pantalla de velocidad y voz de la lectura.
rating = Velocidad y voz de la lectura. Izquierda y Derecha cambian la velocidad, Arriba y Abajo la voz, Intro o Escape las conservan.
# Se dice a la nueva velocidad cada vez que cambia.
new-rate = Esta es la nueva velocidad de lectura.
# Se dice antes de pedir las voces al servidor de voz, que tarda unos segundos en darlas.
voices-listing = Pidiendo las voces a tu motor de voz. Tarda unos segundos.
# Arriba o Abajo antes de que lleguen las voces del motor de voz: aún están en camino.
voices-coming = Las voces de tu motor de voz aún están llegando.
# Arriba o Abajo cuando el motor de voz no ofrece otra voz para elegir.
voices-none = Tu motor de voz no tiene otra voz para elegir.

exported = Tu partida guardada está en el portapapeles. Pégala en la importación de otra copia del juego para llevar allí tu progreso.
export-too-large = Tu partida guardada es demasiado grande para el portapapeles, que admite como máximo { $megabytes ->
    [one] un megabyte
   *[other] { $megabytes } megabytes
}. No se puso nada en él. Tu partida guardada es el archivo save.kelmoran de tu carpeta de paquetes, { $folder }: copia ese archivo para llevar tu progreso a otro lugar.
# { $time } es una duración hablada, como "40 minutos".
wait-data = Perdiste kelmcoins hace menos de una hora. Podrás importar una partida guardada dentro de { $time }.
import-question = ¿Reemplazar tu progreso por la partida guardada del portapapeles? Tu progreso actual se conserva en el archivo de copia de seguridad.
# Said when another program is slow to send what the clipboard holds.
clipboard-waiting = Esperando a que el programa que tiene el portapapeles envíe su texto. Escape deja de esperar.
import-error = El portapapeles no contiene una partida guardada de este juego. No se cambió nada.
import-too-large = El texto del portapapeles es más grande que una partida guardada: ocupa más de { $megabytes ->
    [one] un megabyte
   *[other] { $megabytes } megabytes
}. No se cambió nada.
import-damaged = La partida guardada del portapapeles está dañada: está incompleta o fue modificada. No se cambió nada.

# El título del selector de carpetas del sistema.
select-new-path = Elige la nueva carpeta de paquetes
