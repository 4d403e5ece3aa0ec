# O editor de pacotes: os arquivos de que a pasta de um pacote precisa, cada um pelo seu papel.

missing-files = Esta pasta não pode ser aberta: faltam estes arquivos obrigatórios.
missing-optional = Faltam estes arquivos opcionais. O pacote funciona sem eles, mas fica melhor com eles.
pack-file-a1 = som de ação 1, tocado em uma batida; o jogador responde com sua tecla
pack-file-a2 = som de ação 2
pack-file-a3 = som de ação 3
pack-file-a4 = som de ação 4
pack-file-a5 = som de ação 5
pack-file-a6 = som de ação 6
pack-file-a7 = som de ação 7
pack-file-a8 = som de ação 8
pack-file-a9 = som de ação 9
pack-file-o2 = som de resposta da ação 2, tocado quando o jogador aperta sua tecla
pack-file-o3 = som de resposta da ação 3
pack-file-o4 = som de resposta da ação 4
pack-file-o5 = som de resposta da ação 5
pack-file-o6 = som de resposta da ação 6
pack-file-o7 = som de resposta da ação 7
pack-file-o8 = som de resposta da ação 8
pack-file-o9 = som de resposta da ação 9
pack-file-1music = música do nível 1
pack-file-2music = música do nível 2
pack-file-3music = música do nível 3
pack-file-fail = tocado quando um nível é perdido
pack-file-name = uma gravação do nome do pacote
pack-file-loop = um trecho da música do pacote que pode se repetir
pack-file-select = tocado quando o pacote é escolhido
pack-file-win = tocado quando um nível é ganho
pack-file-boot = tocado quando o jogador muda para este pacote
pack-file-credits = os créditos do pacote, tocados quando ele é concluído
pack-file-nlevel = tocado antes de cada nível novo
pack-file-pre1 = introdução tocada antes do nível 1; pre2, pre3 e assim por diante para os outros níveis

# O menu do editor e a gravação.
select-pack = Escolha a pasta do seu pacote
m-select-edit = Editor de pacotes
m-pack-tut = Como o editor funciona
play-pack = Jogar este pacote
m-upload = Enviar este pacote ao servidor
start-over = Gravar todos os níveis desde o início
# { $level } é o primeiro nível ainda não gravado.
cont-pack = Continuar a gravação a partir do nível { $level }
packtut = O editor de pacotes transforma uma pasta de sons em um pacote. Escolha uma opção de gravação, ouça a música do nível e aperte Espaço em cada batida. Depois de dez toques a batida do nível é conhecida: um bipe a marca. Aperte Enter para salvá-la e passar ao próximo nível, Espaço para marcar o nível de novo, ou Escape para parar. O que foi gravado é escrito em bpm.txt, na pasta, ao parar. Jogar este pacote serve para testá-lo na hora; enviar o manda para o servidor.
# { $error } é a pasta ou o motivo do sistema.
folder-error = Não deu certo com esta pasta: { $error }. Nada foi alterado.
upload-success = Seu pacote foi enviado. Obrigado!
upload-error = Não foi possível enviar o pacote: { $error }
upload-too-large = Não foi possível enviar o pacote: ele é maior do que um pacote pode ser, ou tem arquivos demais.
