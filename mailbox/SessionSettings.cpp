/*
 * Defines the shared connection settings, with empty texts and port 0.
 */
#include "SessionSettings.h"

std::string SessionServer;
std::string SessionUser;
std::string SessionPassword;
std::int32_t SessionPort = 0;
