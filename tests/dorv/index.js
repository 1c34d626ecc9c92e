'use strict';
// For node tests: const { startDorv } = require('../dorv');
//   const dorv = await startDorv({ modules: [register], routeDirs: [...] });
//   dorv.describe().endpoints.lan.url, dorv.caPem, dorv.addFault({...}),
//   dorv.log, await dorv.setMode('lan', 'refuse'), dorv.reset(), await dorv.stop()
module.exports = require('./core');
