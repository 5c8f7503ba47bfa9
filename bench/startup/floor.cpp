// The start-up benchmark's floor: a program linked like vexlo (the same schema objects,
// start-up tables and libraries) that does nothing. What vexlo takes beyond it is its own
// start-up work and its layout; what the floor takes is the cost of loading and registering
// the schema and the libraries, which no command can avoid.
int main() { return 0; }
