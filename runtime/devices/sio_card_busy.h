// Memory-card activity as the GPU's deferred present sees it.
#pragma once

// Non-zero while memory-card bytes are flowing and for 1/6 s after the last one of a transaction.
int sio_card_busy();
