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
