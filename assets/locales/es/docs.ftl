# La opción del manual, cuando el manual no se puede mostrar.

manual-missing = Falta el manual entre los archivos del juego.
# { $path } es donde debía escribirse la página; { $error } es el motivo del sistema.
manual-write-failed = No se pudo escribir el manual en { $path }: { $error }
# { $path } es la página, escrita pero no abierta: el jugador puede abrirla a mano.
manual-open-failed = No se pudo abrir el manual. Se escribió en { $path }
