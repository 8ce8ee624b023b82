// The PC's timer: the BIOS tick count (about 18.2 ticks a second since
// midnight), the user timer-tick vector (INT 1Ch) and waiting.
//
// On the PC the tick interrupts whatever the program is doing.  Here the
// tick routine runs at the platform's safe points instead - while the
// program waits for a key, waits out a delay or calls a DOS file service -
// so it never runs at the same time as the main flow's changes to video
// memory or windows, and never concurrently with itself.
#pragma once

#include <cstdint>

// The tick is the interval timer's 1,193,180 Hz input divided by 65,536.
constexpr uint64_t TIMER_INPUT_HZ = 1193180;
constexpr uint64_t TIMER_DIVISOR = 65536;
constexpr double TIMER_TICKS_PER_SECOND = static_cast<double>(TIMER_INPUT_HZ) / TIMER_DIVISOR;

using TickVector = void (*)();
TickVector timer_get_vector();          // 351Ch
void timer_set_vector(TickVector fn);   // 251Ch; nullptr restores the BIOS's own (does nothing)
uint32_t timer_ticks();                 // BIOS 0040:006C
void timer_wait_ms(uint32_t delay_ms);  // waits, running ticks and the screen meanwhile
