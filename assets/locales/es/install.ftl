# Descargas e instalaciones de paquetes detenidas antes de llenar el disco.
download-too-large = No se pudo instalar el paquete: es más grande de lo que puede ser un paquete. Se conserva el paquete que tenías.
download-disk-full = No se pudo instalar el paquete: el disco está demasiado lleno. Libera algo de espacio y vuelve a intentarlo. Se conserva el paquete que tenías.
