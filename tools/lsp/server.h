// The language server's requests and notifications, one JSON-RPC message at a time, with the
// protocol's lifecycle: initialize first (where the position encoding is agreed), shutdown, exit.
// Everything the server says leaves through the sink given to server_reset.
#pragma once

#include <string>

using MessageSink = void (*)(const std::string& body);

void server_reset(MessageSink sink);  // a new session: no documents, not initialized
// Handles one message's body (the JSON after the header).
void server_handle(const std::string& body);
bool server_exit_asked();
bool server_shut_down();  // shutdown came before exit: the session ended as it should
