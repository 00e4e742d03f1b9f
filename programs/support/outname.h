// The output name a command derives from its input name.
#pragma once

#include "tonexlat/tonexlat.h"

// song.mid gives song.mus for the extension "mus": a dot fourth from the
// end keeps the name's length, anything else gets the dot and the
// three-letter extension appended. Returns a new string that the caller
// releases with free(), or null after the allocation's message.
char* deriveoutname(const char* infile, const char* extension, tonexlat_message_fn say,
                    void* opaque);
