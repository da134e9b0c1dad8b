// The command prompts of the desktop program: for each command a status-bar
// prompt, a line break and a toolbar tip; the status bar's idle text.
#pragma once

#include <string>

// The status bar's text while no menu item or toolbar button is hovered.
inline constexpr const char* kHostIdleText = "Ready";

// The whole prompt of a command ("prompt\ntip"), null when it has none.
const char* host_command_prompt(int id);
// The status-bar prompt: the text before the first line break (all of it
// when there is none); empty when the command has no prompt.
std::string host_prompt_status(int id);
// The tooltip: the text between the first line break and the next one (or
// the end); empty when the prompt has no line break.
std::string host_prompt_tip(int id);

class QAction;
// Gives a menu or toolbar action its command's status tip and tooltip (the
// command is the action's data); an action of a command without a prompt
// keeps what it has.
void host_apply_prompt(QAction* action);
