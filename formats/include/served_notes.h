// What a request the program served as a slave did (--serve), for the
// request's line and its record (RtuServedNote): the values a write
// changed, and the fault its answer got.
//   - A value the register map names is told by its name, as its type
//     reads it, before and after the write, and its unit:
//     "setpoint 20 → 21.5 °C"; a coil or discrete input as on or off.
//   - Any other address by its table and address: "holding 200 0000 → 0001"
//     (the word in hex, as the frames show it), "coil 3 off → on".
//   - Only what changed is told, in the order written; a value of several
//     registers once, however many of them the write touched. For a
//     broadcast, each slave's after "slave N ".
//   - Past RtuServedTextCapacity the rest is counted: "(12 more)"; the
//     record lists every change.
// The line's note: "; setpoint 20 → 21.5 °C, holding 201 0000 → 0002;
// answered with a fault: bad CRC". The record's fields:
//   ,"changes":[{"slave":17,"name":"setpoint","table":"holding","address":107,
//                "before":20,"after":21.5,"unit":"°C"},
//               {"slave":17,"table":"holding","address":201,"before":0,"after":2}],
//   "fault":"answered with a fault: bad CRC"
// No state.
#ifndef DULMEX_FORMATS_SERVED_NOTES_H
#define DULMEX_FORMATS_SERVED_NOTES_H

#include <string>
#include <vector>

#include "register_map.h"
#include "rtu_frames.h"
#include "slave_answer.h"
#include "slave_device.h"
#include "slave_faults.h"

// A slave that took the request, and what its write wrote (slave_answer.h).
struct ServedChanges {
    const SlaveDevice* device;
    const std::vector<SlaveChange>* changes;
};

// Writes the note of the request of count bytes, taken by takeCount slaves,
// its answer given fault (nullptr for none), with the names of map
// (nullptr for none), into text and json; both empty where there is
// nothing to tell.
void WriteServedNote(const unsigned char* request, unsigned count, const ServedChanges* takes, unsigned takeCount,
                     const SlaveFaultRule* fault, const RegisterMap* map, std::string& text, std::string& json);

#endif
