namespace velmora
{
const char* engineVersion() { return "0.1.0"; }
}
