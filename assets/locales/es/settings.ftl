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

exported = Tu partida guardada está en el portapapeles. Pégala en la importación de otra copia del juego para llevar allí tu progreso.
# { $time } es una duración hablada, como "40 minutos".
wait-data = Perdiste kelmcoins hace menos de una hora. Podrás importar una partida guardada dentro de { $time }.
import-question = ¿Reemplazar tu progreso por la partida guardada del portapapeles? Tu progreso actual se conserva en el archivo de copia de seguridad.
import-error = El portapapeles no contiene una partida guardada de este juego. No se cambió nada.

# El título del selector de carpetas del sistema.
select-new-path = Elige la nueva carpeta de paquetes
