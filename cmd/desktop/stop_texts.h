// What an operation answers when the user stopped it before its result was published.
#pragma once

namespace tavix::desktop {

inline constexpr char kGenerationStopped[] = "generation stopped";
inline constexpr char kRevisionStopped[] = "revision stopped";

}  // namespace tavix::desktop
