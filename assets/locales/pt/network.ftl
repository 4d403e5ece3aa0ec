# Por que uma chamada ao servidor de pacotes falhou no caminho, dito dentro de mensagens como
# "Não foi possível baixar o pacote: ...".

net-cannot-connect = não foi possível conectar ao servidor
net-host-not-found = o endereço do servidor não foi encontrado
net-timed-out = o servidor demorou demais para responder
net-cut-off = a conexão foi cortada
net-tls = a conexão segura falhou
net-too-large = a resposta era grande demais
net-other = a rede falhou
