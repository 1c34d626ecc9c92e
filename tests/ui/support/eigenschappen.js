// Settings of the property tests: a fixed seed in the test command, so a run
// repeats exactly; MORQUEL_FC_SEED=willekeurig (with MORQUEL_FC_RUNS=100000,
// say) for a longer hunt. A failure prints its seed and smallest input.
export function fcOpties(numRuns) {
  const zaad = process.env.MORQUEL_FC_SEED;
  return {
    numRuns: Number(process.env.MORQUEL_FC_RUNS) || numRuns,
    ...(zaad === 'willekeurig' ? {} : { seed: Number(zaad) || 20261216 }),
  };
}
