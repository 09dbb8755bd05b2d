// A register map written again with the values a slave holds
// (--save-values): the map's own text, line for line, comments, blanks,
// line ends and the address base as they were, each row's value column
// holding the value given for it, as the map reads a first value back:
// a number as its type reads it (25.5, 0x0005 for bits, 022B for hex),
// text in double quotes with \xHH for a comma, a # and every byte that is
// not printable ASCII, and on or off for a coil or discrete input. Where
// the header has no value column, one is added at its end. A row given no
// value keeps its own. No window system, no platform.
#ifndef DULMEX_MODBUS_REGISTER_MAP_SAVE_H
#define DULMEX_MODBUS_REGISTER_MAP_SAVE_H

#include <functional>
#include <string>
#include <string_view>

#include "register_map.h"
#include "slave_device.h"

// The value of the entry as the table holds it, in the words of the map's
// value column.
std::string MapValueText(const RegisterMapEntry& entry, const SlaveTableData& table);

// The map's text (as read into map) with each row's value column set to
// what valueOf gives for its entry; where valueOf returns false, the row is
// left as it was.
std::string MapTextWithValues(std::string_view text, const RegisterMap& map,
                              const std::function<bool(const RegisterMapEntry&, std::string&)>& valueOf);

#endif
