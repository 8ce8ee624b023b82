// The PC speaker driven by timer channel 2.
//
// speaker_tone sounds frequency_hz for duration_ms and returns when the time
// is up, as the original busy-wait did.  DOSSOUND chooses what the host does:
// "bell" rings the terminal bell for tones of the error-beep kind (the click
// is silent), "off" makes no sound and skips the waits.  Tests record every
// tone instead (platform/terminal/harness.h).
#pragma once

#include <cstdint>

void speaker_tone(int frequency_hz, uint32_t duration_ms);  // frequency 0 only waits
void speaker_bell();                                        // BEL (7) to the console
