/*
 * Builds the default channel: a local socket in this user's folder, named for the current desktop.
 */
#include "platform/InstanceChannel.h"

#include "platform/LocalSocketChannel.h"

std::unique_ptr<InstanceChannel> InstanceChannel::ForThisDesktop() {
    return std::make_unique<LocalSocketChannel>(LocalSocketChannel::DefaultFolder(),
                                                LocalSocketChannel::DesktopName());
}
