# Início, primeira vez, menu principal, manual, lista de mudanças e downloads de pacotes.

# A primeira vez.
read-manual-question = Boas-vindas ao Kelmoran! Quer abrir o manual no seu navegador?
intro = Kelmoran é um jogo de ritmo que se joga de ouvido.
    Em cada batida você ouve um dos sons de ação do pacote. Responda com a tecla desse som, no tempo da batida.
    Quanto mais perto do meio entre duas batidas, mais pontos você faz.
    Uma resposta errada ou perdida gasta um salva-vidas, ou perde o nível se você não tiver nenhum.
    Os níveis pagam dinheiro. As missões e as conquistas premiam seu progresso.
intro-question = Quer uma breve explicação das teclas?
intro-tut = Nos menus, mova-se com as setas para cima e para baixo e escolha com Enter. Escape volta.
    Page Up e Page Down mudam o volume da música em qualquer lugar.
    Em um nível, a primeira disposição responde com Espaço, Tab, Enter, Backspace e as quatro setas.
    P ou Escape pausam o nível. V diz o nível, T o tempo jogado, C a pontuação e G seus salva-vidas.
    Escolha Começar no menu principal para jogar.

# Antes do menu principal.
pack-error = O pacote não pode ser jogado: está ausente ou danificado.
nopacks = Não há pacotes disponíveis.
found-old-save = Foi encontrado um jogo salvo de uma versão antiga do Kelmoran. Ele não pode ser carregado, então você recebe 100000 kelmcoins no lugar dele.

# A apresentação do modo a dois; as linhas são lidas uma a uma.
t-promo = Novidade: joguem juntos online!
    Dois jogadores se revezam no mesmo pacote, nível a nível, e cada um ouve o jogo do outro.
    Abra o menu de dois jogadores no menu principal para criar uma partida ou entrar em uma.
t-one-game-available = Uma partida a dois espera um parceiro.
# { $count } partidas abertas.
t-games-available = { $count } partidas a dois esperam parceiros.

# O menu principal.
mainmenu = Menu principal
m-start = Começar
m-together = Jogar juntos
m-together-one = Jogar juntos, 1 partida aberta
m-together-many = Jogar juntos, { $count } partidas abertas
m-readme = Manual
# { $latest } é a versão mais nova, { $current } a que você tem.
new-update = Atualização disponível: versão { $latest }, você tem a { $current }
m-rev = Começar ao contrário
m-safeguards = Comprar salva-vidas, { $count ->
    [one] você tem { $count }
   *[other] você tem { $count }
}
m-learn = Aprender a jogar
m-ach = Conquistas
m-stats = Estatísticas
m-missions = Missões
m-edit = Editor de pacotes
m-games = Minijogos
m-browse = Loja de pacotes, { $coins } kelmcoins
m-browse-unlocked = Seus pacotes
m-unlocked = Ouvir níveis desbloqueados, { $count ->
    [one] { $count } nível
   *[other] { $count } níveis
}
m-rate-pack = Avaliar este pacote
m-settings = Configurações
m-changes = Novidades

# A opção de atualizar quando nenhum navegador pôde ser aberto; { $url } é a página de download.
update-open-failed-copied = Não foi possível abrir a página de download. O endereço foi copiado para a área de transferência: { $url }
update-open-failed = Não foi possível abrir a página de download. O endereço é { $url }

# A lista de mudanças.
changes-menu = Novidades

# Download de pacotes; { $current } de { $total }.
downloading-pack = Baixando o pacote { $current } de { $total }.
extracting = Instalando.
# { $error } é o motivo do servidor ou do sistema.
download-error = Não foi possível baixar o pacote: { $error }
