# The candidate set of candidate_bench.sh: 100,000 blocks of 5 candidates
# (10 features each, drawn from 50,000 short names); the same bytes each time.
BEGIN {
  srand(7);
  for (b = 0; b < 100000; b++) {
    print "@boi";
    truth = int(rand() * 5);
    for (c = 0; c < 5; c++) {
      line = (c == truth ? "+" : "-") "c" c;
      for (f = 0; f < 10; f++) {
        id = int(rand() * 50000);
        # the true candidate leans towards low feature numbers
        if (c == truth && f < 3) id = int(rand() * 500);
        line = line " f" id ":" sprintf("%.3f", rand());
      }
      print line;
    }
    print "@eoi";
  }
}
