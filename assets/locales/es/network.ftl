# Por qué falló por el camino una llamada al servidor de paquetes, dicho dentro de mensajes como
# "No se pudo descargar el paquete: ...".

net-cannot-connect = no se pudo conectar con el servidor
net-host-not-found = no se encontró la dirección del servidor
net-timed-out = el servidor tardó demasiado en responder
net-cut-off = la conexión se cortó
net-tls = falló la conexión segura
net-too-large = la respuesta era demasiado grande
net-other = falló la red
