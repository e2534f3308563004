APP_NAME="moodle41"
ORVO_DOCKER_BASE_PATH_ROOT="/data"
ORVO_DOCKER_BASE_PATH="${ORVO_DOCKER_BASE_PATH_ROOT}/docker/thirdparty"
ORVO_DOCKER_APP_PATH="${ORVO_DOCKER_BASE_PATH}/${APP_NAME}"
ORVO_DOCKER_APP_CACHE_PATH="${ORVO_DOCKER_APP_PATH}/volumes/moodle/bitnami/moodledata/cache"
ORVO_DOCKER_COMPOSE_FILE_PATH="${ORVO_DOCKER_APP_PATH}/docker-compose.yml"
DOCKER_UP="docker-compose up -d"
DOCKER_DOWN="docker-compose down"
SEARCH='/tmp:/bitnami/moodledata/cache'
grep -F ${SEARCH} ${ORVO_DOCKER_COMPOSE_FILE_PATH} >/dev/null
RESULT=$?
if [ ${RESULT} -eq 0 ]; then
  printf "docker compose is already patched, skip patch\n"
elif [ ${RESULT} -eq 1 ]; then
  printf "docker compose is not patched, start patch\n"
  CWD=$(pwd)
  cd ${ORVO_DOCKER_APP_PATH}
  printf "down docker stack\n"
  ${DOCKER_DOWN}
  echo ${CONNECTION_PASS} | sudo -S rm -rf "${ORVO_DOCKER_APP_CACHE_PATH}"
  SEARCH="- .\/volumes\/moodle\/opt\/bitnami\/php\/etc\/php.ini:\/opt\/bitnami\/php\/etc\/php.ini"
  REPLACE="- .\/volumes\/moodle\/opt\/bitnami\/php\/etc\/php.ini:\/opt\/bitnami\/php\/etc\/php.ini\n      - \/tmp:\/bitnami\/moodledata\/cache"
  echo ${CONNECTION_PASS} | sudo -S sed -i -- "s/${SEARCH}/${REPLACE}/g" ${ORVO_DOCKER_COMPOSE_FILE_PATH}
  printf "up docker stack\n"
  ${DOCKER_UP}
  cd ${CWD}
  printf "docker compose patched\n"
else
  printf "an error occurred\n"
fi
