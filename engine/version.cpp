/*
 * Lets callers read VELMORA_VERSION as a C string through one function.
 */
namespace velmora
{
const char* engineVersion() { return VELMORA_VERSION; }
}
