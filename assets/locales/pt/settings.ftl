# O menu de configurações e seus passos: voz, idioma, mover o jogo salvo e a pasta de pacotes.

settings-menu = Configurações
m-import = Importar um jogo salvo da área de transferência
m-export = Exportar seu jogo salvo para a área de transferência
m-rate = Velocidade e voz da fala
m-key-layout = Disposição das teclas
m-score = Ler a precisão de cada resposta
m-interrupt = A fala interrompe a si mesma
m-volume = Volume da música
m-lang = Idioma
# { $path } é a pasta de pacotes, onde também fica o jogo salvo.
m-dir = Pasta de pacotes: { $path }. Escolha para movê-la

# A tela de velocidade e voz da fala.
rating = Velocidade e voz da fala. Esquerda e Direita mudam a velocidade, Cima e Baixo a voz, Enter ou Escape as mantêm.
# Dito na nova velocidade sempre que ela muda.
new-rate = Esta é a nova velocidade da fala.
# Dito antes de pedir as vozes ao servidor de fala, que leva alguns segundos para dá-las.
voices-listing = Pedindo as vozes ao seu motor de fala. Isso leva alguns segundos.
# Cima ou Baixo antes de as vozes do motor de fala chegarem: ainda estão a caminho.
voices-coming = As vozes do seu motor de fala ainda estão chegando.
# Cima ou Baixo quando o motor de fala não oferece outra voz para escolher.
voices-none = Seu motor de fala não tem outra voz para escolher.

exported = Seu jogo salvo está na área de transferência. Cole-o na importação de outra cópia do jogo para levar seu progresso para lá.
export-too-large = Seu jogo salvo é grande demais para a área de transferência, que aceita no máximo { $megabytes ->
    [one] um megabyte
   *[other] { $megabytes } megabytes
}. Nada foi colocado nela. Seu jogo salvo é o arquivo save.kelmoran da sua pasta de pacotes, { $folder }: copie esse arquivo para levar seu progresso para outro lugar.
# { $time } é uma duração falada, como "40 minutos".
wait-data = Você perdeu kelmcoins há menos de uma hora. Poderá importar um jogo salvo em { $time }.
import-question = Substituir seu progresso pelo jogo salvo da área de transferência? Seu progresso atual fica salvo no arquivo de backup.
# Said when another program is slow to send what the clipboard holds.
clipboard-waiting = Esperando o programa que tem a área de transferência enviar o texto. Escape deixa de esperar.
import-error = A área de transferência não contém um jogo salvo do Kelmoran. Nada foi alterado.
import-too-large = O texto da área de transferência é maior que um jogo salvo: ocupa mais de { $megabytes ->
    [one] um megabyte
   *[other] { $megabytes } megabytes
}. Nada foi alterado.
import-damaged = O jogo salvo da área de transferência está danificado: está incompleto ou foi modificado. Nada foi alterado.

# O título do seletor de pastas do sistema.
select-new-path = Escolha a nova pasta de pacotes
