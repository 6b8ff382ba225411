// Keeps the test support library non-empty before any helper exists.
namespace velmora::test { void testSupportAnchor() {} }
