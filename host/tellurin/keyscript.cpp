#include "host/tellurin/keyscript.h"

namespace tellurin {

namespace {

// "pin PIN 0|1" and "adc CH VALUE": two words, the first naming what changes.
bool two_words(const std::string& arg, std::string* first, std::string* second) {
  const std::size_t blank = arg.find(' ');
  if (blank == std::string::npos) return false;
  *first = arg.substr(0, blank);
  *second = arg.substr(blank + 1);
  return true;
}

}  // namespace

host::ScriptCommands ConsoleTarget::commands() const {
  host::ScriptCommands commands = host::common_script_commands();
  const Hooks* hooks = &hooks_;
  commands.push_back({"send", [hooks](const std::string& arg, host::ScriptStep* s, std::string* why) {
                        if (!hooks->peer_send) {
                          *why = "send needs the simulated peer on COM2 (--com2=sim or --com2=silent)";
                          return false;
                        }
                        std::string text;
                        if (!host::unescape(arg, &text, why)) return false;
                        if (text.empty()) {
                          *why = "send needs the text to send";
                          return false;
                        }
                        s->kind = host::ScriptStep::Kind::Act;
                        s->text = text;
                        s->act = [hooks, text] { hooks->peer_send(text); };
                        return true;
                      }});
  commands.push_back({"pin", [hooks](const std::string& arg, host::ScriptStep* s, std::string* why) {
                        PinSetting pin;
                        std::string line, level;
                        if (!two_words(arg, &line, &level)) {
                          *why = "pin needs a PIO line and a level: pin PIN 0|1";
                          return false;
                        }
                        if (!parse_pio_line(line, &pin.line, why) || !parse_level(level, &pin.level, why)) return false;
                        s->kind = host::ScriptStep::Kind::Act;
                        s->act = [hooks, pin] { hooks->set_pin(pin); };
                        return true;
                      }});
  commands.push_back({"adc", [hooks](const std::string& arg, host::ScriptStep* s, std::string* why) {
                        AdcSetting adc;
                        std::string channel, value;
                        if (!two_words(arg, &channel, &value)) {
                          *why = "adc needs a channel and a value: adc CH VOLTS or adc CH =COUNTS";
                          return false;
                        }
                        if (!parse_adc_channel(channel, &adc.channel, why) || !parse_adc_value(value, &adc, why))
                          return false;
                        s->kind = host::ScriptStep::Kind::Act;
                        s->act = [hooks, adc] { hooks->set_adc(adc); };
                        return true;
                      }});
  return commands;
}

void ConsoleTarget::console(std::uint8_t c) {
  seen_ += static_cast<char>(c);
  // What no expect waits for yet is kept only up to a bound.
  if (seen_.size() > (1u << 20)) seen_.erase(0, seen_.size() / 2);
}

bool ConsoleTarget::shows(const std::string& text) {
  const std::size_t at = seen_.find(text);
  if (at == std::string::npos) return false;
  seen_.erase(0, at + text.size());
  return true;
}

}  // namespace tellurin
