/*
 * Stores the engine's own interface texts as three FTL sources in raw string literals and returns
 * the one for a locale code. Each source is a whole resource: a leading resource comment, group
 * comments that sort the keys by screen (menus, text entry, settings, language, high scores,
 * pause, game over, listener test), and plain messages. Most messages are fixed words.
 * menu-position, highscores-entry and gameover-saved contain placeables naming the variables
 * $index, $total, $rank, $name and $score, which must be passed as arguments when those messages
 * are formatted. The ftl delimiter of the raw strings lets the text hold quotes and braces without
 * escapes.
 */
#include "i18n/builtin.hpp"

namespace quorvane::i18n {

namespace {

// The three sources hold the same keys in the same order.
constexpr std::string_view kEnglish = R"ftl(# The engine's own strings. A game's locale file overrides any of them by defining the same key.

## Menus: an item is read as label, role, value, position.
role-button = button
role-edit = edit field
role-selector = selector
role-slider = slider
role-tab = tab
role-number = number
role-checkbox = check box
checkbox-checked = checked
checkbox-unchecked = not checked
form-done = done
form-cancel = cancel
menu-position = { $index } of { $total }
menu-unavailable = unavailable

## Text entry.
text-deleted = deleted
text-empty = blank
text-space = space
text-hint = Use the arrows to read line by line, or Enter to read everything.

## Settings.
settings-title = Settings
settings-on = on
settings-off = off
settings-volume-master = Master volume
settings-volume-sfx = Sound effects volume
settings-volume-music = Music volume
settings-volume-ui = Interface volume
settings-volume-voice = Voice volume

## Language.
language-title = Language
language-current = current
language-changed = Language changed.

## High scores.
highscores-title = High scores
highscores-empty = No scores yet.
highscores-entry = { $rank }. { $name }: { $score }

## Pause.
pause-title = Paused
pause-resume = Resume
pause-quit = Quit to menu

## Game over.
gameover-name = Your name
gameover-save = Save score
gameover-name-required = Type your name first.
gameover-saved = Score saved. Position { $rank } in the high score table.
gameover-not-ranked = That score is not enough for the high score table.
gameover-play-again = Play again
gameover-menu = Back to the menu

## Listener test: a tick that goes round the listener.
listener-test-title = Listener test.
listener-test-hint = A tick goes round you: front, right, behind, left. 1, 2 and 3 switch between binaural, HRTF and stereo. Escape goes back.
listener-test-front = front
listener-test-right = right
listener-test-behind = behind
listener-test-left = left
listener-test-binaural = binaural
listener-test-hrtf = HRTF
listener-test-stereo = stereo
)ftl";

// Spanish values under the English keys. The resource comment and the group comments stay in
// English, and the variable names in the placeables are unchanged, because a caller passes
// arguments by those names whatever the language; the labels binaural and HRTF are also left as
// they are.
constexpr std::string_view kSpanish = R"ftl(# The engine's own strings. A game's locale file overrides any of them by defining the same key.

## Menus: an item is read as label, role, value, position.
role-button = botón
role-edit = campo de edición
role-selector = selector
role-slider = control deslizante
role-tab = pestaña
role-number = número
role-checkbox = casilla
checkbox-checked = marcada
checkbox-unchecked = no marcada
form-done = hecho
form-cancel = cancelar
menu-position = { $index } de { $total }
menu-unavailable = no disponible

## Text entry.
text-deleted = borrado
text-empty = en blanco
text-space = espacio
text-hint = Usa las flechas para leer línea a línea, o Intro para leerlo todo.

## Settings.
settings-title = Opciones
settings-on = activado
settings-off = desactivado
settings-volume-master = Volumen general
settings-volume-sfx = Volumen de efectos
settings-volume-music = Volumen de música
settings-volume-ui = Volumen de interfaz
settings-volume-voice = Volumen de voz

## Language.
language-title = Idioma
language-current = actual
language-changed = Idioma cambiado.

## High scores.
highscores-title = Puntuaciones
highscores-empty = Aún no hay puntuaciones.
highscores-entry = { $rank }. { $name }: { $score }

## Pause.
pause-title = En pausa
pause-resume = Continuar
pause-quit = Salir al menú

## Game over.
gameover-name = Tu nombre
gameover-save = Guardar puntuación
gameover-name-required = Primero escribe tu nombre.
gameover-saved = Puntuación guardada. Puesto { $rank } en la tabla de récords.
gameover-not-ranked = Esa puntuación no llega a la tabla de récords.
gameover-play-again = Jugar otra vez
gameover-menu = Volver al menú

## Listener test: a tick that goes round the listener.
listener-test-title = Prueba de escucha.
listener-test-hint = Un tic gira a tu alrededor: delante, derecha, detrás, izquierda. 1, 2 y 3 cambian entre binaural, HRTF y estéreo. Escape vuelve atrás.
listener-test-front = delante
listener-test-right = derecha
listener-test-behind = detrás
listener-test-left = izquierda
listener-test-binaural = binaural
listener-test-hrtf = HRTF
listener-test-stereo = estéreo
)ftl";

// Portuguese values under the same keys. As in the other two sources, menu-position,
// highscores-entry and gameover-saved use the same variables, so code that formats them needs no
// arguments of its own for each language.
constexpr std::string_view kPortuguese = R"ftl(# The engine's own strings. A game's locale file overrides any of them by defining the same key.

## Menus: an item is read as label, role, value, position.
role-button = botão
role-edit = campo de edição
role-selector = seletor
role-slider = controle deslizante
role-tab = aba
role-number = número
role-checkbox = caixa de seleção
checkbox-checked = marcada
checkbox-unchecked = desmarcada
form-done = concluído
form-cancel = cancelar
menu-position = { $index } de { $total }
menu-unavailable = indisponível

## Text entry.
text-deleted = apagado
text-empty = em branco
text-space = espaço
text-hint = Use as setas para ler linha por linha, ou Enter para ler tudo.

## Settings.
settings-title = Configurações
settings-on = ativado
settings-off = desativado
settings-volume-master = Volume geral
settings-volume-sfx = Volume dos efeitos
settings-volume-music = Volume da música
settings-volume-ui = Volume da interface
settings-volume-voice = Volume da voz

## Language.
language-title = Idioma
language-current = atual
language-changed = Idioma alterado.

## High scores.
highscores-title = Recordes
highscores-empty = Ainda não há recordes.
highscores-entry = { $rank }. { $name }: { $score }

## Pause.
pause-title = Pausado
pause-resume = Continuar
pause-quit = Sair para o menu

## Game over.
gameover-name = Seu nome
gameover-save = Salvar pontuação
gameover-name-required = Primeiro digite seu nome.
gameover-saved = Pontuação salva. Posição { $rank } na tabela de recordes.
gameover-not-ranked = Essa pontuação não chega à tabela de recordes.
gameover-play-again = Jogar de novo
gameover-menu = Voltar ao menu

## Listener test: a tick that goes round the listener.
listener-test-title = Teste de escuta.
listener-test-hint = Um tique gira ao seu redor: frente, direita, atrás, esquerda. 1, 2 e 3 alternam entre binaural, HRTF e estéreo. Escape volta.
listener-test-front = frente
listener-test-right = direita
listener-test-behind = atrás
listener-test-left = esquerda
listener-test-binaural = binaural
listener-test-hrtf = HRTF
listener-test-stereo = estéreo
)ftl";

}  // namespace

// Compares the code exactly, so only the lower-case two-letter codes of kBuiltinLocales match; a
// regional code such as "es-MX" or an upper-case "EN" falls through to the empty result.
std::string_view builtin_source(std::string_view code) {
  // The view points into a constexpr literal with static storage, so it stays valid for the whole
  // run and may be kept without copying.
  if (code == "en") return kEnglish;
  if (code == "es") return kSpanish;
  if (code == "pt") return kPortuguese;
  // An empty view means no built-in source, so a caller can test empty() to learn whether the code
  // is one of the three.
  return {};
}

}  // namespace quorvane::i18n
