// ISAM dataset components, remote sessions: the registration that wires the engine's client/server layer into the
// engine (the client of a remote session, the server) and into the session component (connecting and logging in).
#pragma once

namespace osprax {

// Registers the client with the engine and the session component, and the server with the engine.
void RegisterOSPRAXClientServer();
// Takes the registrations back (remote sessions are then refused clearly again).
void UnregisterOSPRAXClientServer();

} // namespace osprax
