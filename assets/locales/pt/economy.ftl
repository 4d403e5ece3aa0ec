# Dinheiro, salva-vidas e conquistas.

# Dinheiro ganho ou perdido; { $amount } é a mudança, { $total } o saldo depois dela.
youwin = Você ganha { $amount } kelmcoins! Agora tem { $total }.
youlose = Você perde { $amount } kelmcoins. Agora tem { $total }.
# Salva-vidas recebidos; { $count } é quantos.
safeget = { $count ->
    [one] Você ganhou um salva-vidas! Ele te salva de uma resposta errada ou perdida.
   *[other] Você ganhou { $count } salva-vidas! Cada um te salva de uma resposta errada ou perdida.
}
# Uma conquista nova; { $name } é o nome dela.
newach = Nova conquista: { $name }!

# Nomes e descrições das conquistas.
ach-name-intro = Bem-vindo a bordo
ach-text-intro = Você abriu o Kelmoran pela primeira vez. Escute, aperte e siga o ritmo.
ach-name-fw = Chuteira de ouro
ach-text-fw = Seu time marcou cinco gols na disputa de pênaltis.
ach-name-fl = Mão furada
ach-text-fl = O time do computador marcou cinco gols na disputa de pênaltis.
ach-name-idle = Pausa para o café
ach-text-idle = Você deixou o jogo pausado por um minuto inteiro.
ach-name-dl = Problema em dobro
ach-text-dl = Você perdeu tudo no dobro ou nada.
ach-name-dw = Em dobro
ach-text-dw = Você dobrou seu dinheiro no dobro ou nada.
ach-name-w1 = Primeira vitória
ach-text-w1 = Você completou seu primeiro pacote. Salvar e sair já está disponível durante o jogo.
ach-name-w5 = Cinco pacotes
ach-text-w5 = Você completou cinco pacotes.
ach-name-w10 = Dez pacotes
ach-text-w10 = Você completou dez pacotes.
ach-name-w25 = Vinte e cinco pacotes
ach-text-w25 = Você completou vinte e cinco pacotes.
ach-name-w50 = Cinquenta pacotes
ach-text-w50 = Você completou cinquenta pacotes. Um verdadeiro mestre do ritmo.
ach-name-usepinky = Intocável
ach-text-usepinky = Você completou um pacote sem usar nenhum salva-vidas.
ach-name-lactions = Largada queimada
ach-text-lactions = Você falhou logo no primeiro nível.
ach-name-fingr = Dedos ágeis
ach-text-fingr = Sua precisão melhorou sem parar durante uma partida inteira.
ach-name-bulk = Colecionador
ach-text-bulk = Você baixou de uma vez todos os pacotes da loja.
ach-name-slotwin = Sorte grande
ach-text-slotwin = Três iguais no caça-níqueis.
ach-name-frust = Quase
ach-text-frust = Um par no caça-níqueis: sua aposta voltou.
ach-name-catslots = Gato nos rolos
ach-text-catslots = Os três rolos do caça-níqueis deram diferentes.
ach-name-robber = Arrombador
ach-text-robber = Você decifrou três códigos ou mais no jogo de códigos.
ach-name-pongfire = Pegando fogo
ach-text-pongfire = Mais de vinte e cinco acertos no jogo de reflexos.
ach-name-pongfail = Dormindo no ponto
ach-text-pongfail = Nenhum acerto no jogo de reflexos.
ach-name-faillast = Tão perto, tão longe
ach-text-faillast = Você falhou no último nível de um pacote.
ach-name-spoiledBrat = Espião
ach-text-spoiledBrat = Você espiou a lista de conquistas que faltam.

# Como ganhar cada conquista, lido na lista de dicas do menu de conquistas.
ach-hint-fw = Marque cinco gols na disputa de pênaltis.
ach-hint-fl = Deixe o time do computador marcar cinco gols na disputa de pênaltis.
ach-hint-idle = Deixe um nível pausado por um minuto inteiro.
ach-hint-dl = Perca tudo no dobro ou nada.
ach-hint-dw = Dobre seu dinheiro no dobro ou nada.
ach-hint-w1 = Complete um pacote.
ach-hint-w5 = Complete cinco pacotes.
ach-hint-w10 = Complete dez pacotes.
ach-hint-w25 = Complete vinte e cinco pacotes.
ach-hint-w50 = Complete cinquenta pacotes.
ach-hint-usepinky = Complete um pacote sem usar nenhum salva-vidas.
ach-hint-lactions = Perca logo no primeiro nível.
ach-hint-fingr = Melhore sua precisão sem parar durante uma partida inteira.
ach-hint-bulk = Baixe de uma vez todos os pacotes da loja.
ach-hint-intro = Abra o Kelmoran pela primeira vez.
ach-hint-slotwin = Tire três iguais no caça-níqueis.
ach-hint-frust = Tire um par no caça-níqueis.
ach-hint-catslots = Tire três rolos diferentes no caça-níqueis.
ach-hint-robber = Decifre três códigos ou mais no jogo de códigos.
ach-hint-pongfire = Faça mais de vinte e cinco acertos no jogo de reflexos.
ach-hint-pongfail = Termine o jogo de reflexos sem nenhum acerto.
ach-hint-faillast = Perca no último nível de um pacote.

# O menu de conquistas.
ach-menu = Conquistas
m-ach-spoilers = Dicas das conquistas que faltam
noach = Você ainda não tem conquistas. Jogue, e elas virão.

# As estatísticas; cada { $count } é um contador, { $time } uma duração falada.
stats-menu-intro = Estatísticas
s-mission-credits = Créditos de missão: { $count }
s-runs = Vezes que o jogo foi aberto: { $count }
s-total-games = Pacotes jogados: { $count }
s-total-levels = Níveis passados: { $count }
s-total-wins = Pacotes completados: { $count }
s-total-safeguards = Salva-vidas usados: { $count }
s-total-fails = Níveis perdidos: { $count }
s-total-actions = Ações respondidas: { $count }
s-total-cash = Kelmcoins ganhos: { $count }
s-total-downloads = Pacotes baixados: { $count }
s-total-time = Tempo jogado: { $time }
s-total-taps = Teclas pressionadas no tempo: { $count }

# O progresso das missões.
missions-menu = Missões

# Comprar salva-vidas. { $price } é o preço de um, { $coins } os kelmcoins do jogador, { $max } o máximo que pode comprar.
m-safe-select = Comprar salva-vidas
safequestion = Quantos salva-vidas? Um custa { $price } kelmcoins; você tem { $coins }, o bastante para { $max }
no-guard-cash = Um salva-vidas custa { $price } kelmcoins e você tem { $coins }. Ganhe alguns kelmcoins primeiro.
