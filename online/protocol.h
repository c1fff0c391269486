// protocol.h - the client side of the score server exchange.
#pragma once

namespace cylindrix {

struct Program;

struct FetchedTable {};

}  // namespace cylindrix
