#!/usr/bin/env node
'use strict';
// Runs a stand-in Dorv as its own process (for native tests).
//   node tests/dorv/server.js --port-file <file> [--dir <dir>] [--routes <dir>]... [--token <t>]
// Once every listener is up, the port file gets the JSON of describe()
// (written under a temporary name and renamed, so readers never see half of it).
// SIGTERM, SIGINT or the end of stdin stops it.
const fs = require('node:fs');
const { startDorv } = require('./core');

function parseArgs(argv) {
  const out = { routeDirs: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} mist een waarde`);
      return argv[++i];
    };
    if (a === '--port-file') out.portFile = next();
    else if (a === '--dir') out.dir = next();
    else if (a === '--routes') out.routeDirs.push(next());
    else if (a === '--token') out.token = next();
    else if (a === '--watch-stdin') out.watchStdin = true;
    else throw new Error(`onbekende optie ${a}`);
  }
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const dorv = await startDorv(args);
  const info = JSON.stringify(dorv.describe(), null, 2);
  if (args.portFile) {
    fs.writeFileSync(args.portFile + '.tmp', info);
    fs.renameSync(args.portFile + '.tmp', args.portFile);
  } else {
    process.stdout.write(info + '\n');
  }
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await dorv.stop();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (args.watchStdin) {
    process.stdin.on('end', stop);
    process.stdin.resume();
  }
}

main().catch((err) => {
  process.stderr.write(`stand-in Dorv start niet: ${err && err.stack}\n`);
  process.exit(1);
});
