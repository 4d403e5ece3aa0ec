# Descargas e instalaciones de paquetes detenidas antes de llenar el disco.
download-too-large = No se pudo instalar el paquete: es más grande de lo que puede ser un paquete.
download-disk-full = No se pudo instalar el paquete: el disco está demasiado lleno. Libera algo de espacio y vuelve a intentarlo.
# Se dice tras cualquiera de las dos cuando ya había un paquete con ese nombre.
download-pack-kept = Se conserva el paquete que tenías.
