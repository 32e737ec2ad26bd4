// SPDX-License-Identifier: Apache-2.0
// node validate-openapi.js FILE...: each file must be a valid OpenAPI
// description (swagger-parser: the OpenAPI 3.1 schema, and every $ref found).
const SwaggerParser = require('./npm/node_modules/@apidevtools/swagger-parser');

(async () => {
  for (const file of process.argv.slice(2)) {
    const api = await SwaggerParser.validate(file);
    console.log(`${file}: valid OpenAPI ${api.openapi}`);
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
