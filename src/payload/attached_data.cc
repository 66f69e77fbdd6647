#include "payload/attached_data.h"

#include "payload/stream.h"

void open_payload() { open_payload_bytes(attached_data, attached_data_length); }
