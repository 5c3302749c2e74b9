// The script the debugger tests run, on the engine server directly and through a remote session.
#pragma once

namespace hlvtest {

// Counts I up to N; line 5 (the step of the loop) takes a breakpoint, line 7 has none; R ends as "done <N>".
inline constexpr const char16_t* LoopScript = u"SCRIPT (IN N INTEGER, OUT R VARCHAR(20))\n"     // 1
                                              u"BEGIN\n"                                        // 2
                                              u"  DECLARE I INTEGER DEFAULT 0;\n"               // 3
                                              u"  WHILE I < N DO\n"                             // 4
                                              u"    SET I = I + 1;\n"                           // 5
                                              u"  END WHILE;\n"                                 // 6
                                              u"  SET R = 'done ' || CAST(I AS VARCHAR(3));\n" // 7
                                              u"END";

} // namespace hlvtest
